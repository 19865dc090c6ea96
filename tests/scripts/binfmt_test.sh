#!/usr/bin/env bash
# How runs of scripts/ports.sh share binfmt_misc (scripts/binfmt.sh): side
# by side, beside other tools' entries, killed, and with the lock held or
# planted. Everything happens in a private user and mount namespace with a
# binfmt_misc instance and a lock directory of its own: the machine's
# binfmt_misc is never touched. A kernel that cannot give a user namespace
# its own binfmt_misc (before Linux 6.7) refuses the mount there, and the
# test says so and skips.
#
# Runs are played by this script itself (--run): it registers entries with
# binfmt.sh as ports.sh does, for made-up magic numbers, and waits to be
# told to end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../../scripts/binfmt.sh
dir=/proc/sys/fs/binfmt_misc

if [ "${1:-}" = --run ]; then # ctl-dir label...
  ctl=$2; shift 2
  source "$lib"
  trap 'binfmt_end' EXIT
  trap 'exit 130' TERM
  names=()
  if binfmt_begin; then
    for label in "$@"; do
      binfmt_register "$label" "KILN$label" "" "$ctl/handler" F || break
      names+=("$binfmt_name")
    done
  fi
  echo "${names[*]}" >"$ctl/ready"
  read -r _ <"$ctl/go"
  exit 0
fi

if [ "${1:-}" != --inside ]; then
  if ! unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no private user and mount namespace can be made here"
    exit 77
  fi
  exec unshare --user --map-root-user --mount --propagation private bash "$0" --inside
fi

# ---- inside the private namespaces -------------------------------------------
# The machine's binfmt_misc, when it is mounted, is mounted here too (and
# root of this namespace is the machine's root, which may write to it): an
# empty file system is put over it first, never taken away, so that only
# instances mounted by this test are seen here. Every mount below is
# stacked on that one.
mount -t tmpfs kiln-test-base "$dir"
mount -t tmpfs kiln-test-lock /run/lock
if ! mount -t binfmt_misc kiln-test "$dir" 2>/dev/null; then
  echo "SKIP: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own"
  exit 77
fi
# A fresh instance holds no entries; one that does is not this namespace's.
if [ -n "$(find "$dir" -mindepth 1 ! -name register ! -name status)" ]; then
  echo "FAIL: the binfmt_misc mounted here is not a fresh one of this namespace" >&2
  exit 1
fi
umount "$dir"
# Scratch files on a file system of the namespace's own: gone with it, even
# when the test is killed.
# That tmpfs covers /tmp, where this script and binfmt.sh may lie (a clone
# under /tmp): the runs start from copies made on it first, in the same
# layout, so that they find binfmt.sh as the script does.
self=$(cat "$0"); library=$(cat "$lib")
mount -t tmpfs kiln-test-tmp /tmp
mkdir -p /tmp/src/tests/scripts /tmp/src/scripts
printf '%s\n' "$self" >/tmp/src/tests/scripts/binfmt_test.sh
printf '%s\n' "$library" >/tmp/src/scripts/binfmt.sh
run_script=/tmp/src/tests/scripts/binfmt_test.sh
work=$(mktemp -d)
printf '#!/bin/sh\necho "handled by $0"\n' >"$work/handler"
chmod +x "$work/handler"
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# answer <fd> <pid> <var> <default>: the line a run writes to its ready
# pipe, however long a loaded machine takes to get there; <default> once
# the run has ended without writing one. No clock decides: the test's own
# timeout bounds a run that hangs.
answer() {
  local line
  while :; do
    if read -r -t 1 -u "$1" line; then printf -v "$3" %s "$line"; return; fi
    if ! kill -0 "$2" 2>/dev/null; then
      read -r -t 0.1 -u "$1" line || line=$4
      printf -v "$3" %s "$line"; return
    fi
  done
}

# start <var> <label>...: a run in the background; <var> gets its pid and
# <var>_names its entries once they are registered.
n=0
start() {
  local var=$1 ctl names; shift
  n=$((n + 1)); ctl=$work/run$n
  mkdir "$ctl"
  ln "$work/handler" "$ctl/handler"
  mkfifo "$ctl/ready" "$ctl/go"
  bash "$run_script" --run "$ctl" "$@" 2>"$ctl/stderr" &
  printf -v "$var" %s $!
  printf -v "${var}_ctl" %s "$ctl"
  # Opened read-write, so that neither side's open waits for the other.
  exec {rfd}<>"$ctl/ready"
  answer "$rfd" "${!var}" names "(no answer)"
  exec {rfd}<&-
  [ "$names" != "(no answer)" ] || fail "a run ended without registering: $(cat "$ctl/stderr")"
  printf -v "${var}_names" %s "$names"
}
finish() { # var: tells the run to end and waits for it
  local ctl=${1}_ctl
  end_run "${!ctl}" "${!1}"
}
end_run() { # ctl-dir pid: tells the run to end and waits for it (a run
  # that never ends is stopped by the test's own timeout)
  local fd
  exec {fd}<>"$1/go"
  echo go >&"$fd"
  wait "$2" || true
  exec {fd}<&-
}
entries() { ls "$dir" 2>/dev/null | grep -vxE 'register|status' || true; }
mounted() { [ -e "$dir/register" ]; }
top_mount() { awk -v d="$dir" '$5 == d { for (i = 7; $i != "-"; i++) {}; s = $(i + 2) } END { print s }' /proc/self/mountinfo; }
runs_program() { # label: a file with its magic runs through its entry
  printf 'KILN%s\n' "$1" >"$work/prog-$1"
  chmod +x "$work/prog-$1"
  [[ $("$work/prog-$1" 2>/dev/null) == "handled by "* ]]
}
expect_entries() { # the entries, sorted, space-separated
  local got
  got=$(entries | sort | tr '\n' ' ')
  [ "$got" = "$*${*:+ }" ] || fail "entries: '$got', expected '$*'"
}
other_entry() { # name magic: an entry of another tool
  printf ':%s:M::%s::%s:' "$1" "$2" "$work/handler" >"$dir/register"
}
reset() {
  local e
  for e in $(entries); do echo -1 >"$dir/$e"; done
  while [ "$(top_mount)" != kiln-test-base ]; do umount "$dir"; done
  rm -f /run/lock/*
}

case="two runs side by side, the same architecture"
start a x1
start b x1
[ "$a_names" != "$b_names" ] || fail "both runs named their entry $a_names"
expect_entries $(printf '%s\n' "$a_names" "$b_names" | sort)
finish b
expect_entries "$a_names"
runs_program x1 || fail "the first run's programs no longer run after the second ended"
finish a
expect_entries
mounted && fail "binfmt_misc is still mounted, though a run mounted it and nothing is left"
[ -z "$(ls /run/lock)" ] || fail "left in the lock directory: $(ls /run/lock)"
reset

case="another tool's entry keeps binfmt_misc mounted"
start a x2
other_entry other-tool KILNother
finish a
expect_entries other-tool
mounted || fail "binfmt_misc was unmounted under another tool's entry"
runs_program other || fail "the other tool's entry no longer works"
reset

case="a binfmt_misc mounted by someone else stays mounted"
mount -t binfmt_misc binfmt_misc "$dir"
start a x3
finish a
expect_entries
mounted || fail "a mount the run did not make was unmounted"
reset

case="killed with SIGKILL, then terminated"
start a x4
kill -KILL "$a"; { wait "$a"; } 2>/dev/null || true  # no "Killed" line from the shell
expect_entries "$a_names"
start live x5
me=$(readlink /proc/$$/ns/pid); me=${me#pid:[}; me=${me%]}
other_entry "kiln-ports-x6-$me-$$-1" KILNx6                      # pid reused: $$, not its start time
other_entry "kiln-ports-x7-$((me + 1))-$$-1" KILNx7            # another pid namespace
other_entry "kiln-ports-x8" KILNx8                             # no run in its name
grep -q "removing the binfmt_misc entry $a_names of an ended run" "$live_ctl/stderr" ||
  fail "the next run did not say it removed $a_names"
start b x9
expect_entries $(printf '%s\n' "$live_names" "kiln-ports-x7-$((me + 1))-$$-1" kiln-ports-x8 "$b_names" | sort)
kill -TERM "$b"; wait "$b" || true
expect_entries $(printf '%s\n' "$live_names" "kiln-ports-x7-$((me + 1))-$$-1" kiln-ports-x8 | sort)
finish live
expect_entries $(printf '%s\n' "kiln-ports-x7-$((me + 1))-$$-1" kiln-ports-x8 | sort)
mounted || fail "unmounted under entries the runs could not judge"
reset

case="a run waits for the lock"
mkdir "$work/held"; mkfifo "$work/held/ready" "$work/held/go"; ln "$work/handler" "$work/held/handler"
exec {rfd}<>"$work/held/ready"
exec 7>/run/lock/kiln-ports-binfmt.lock
flock 7
bash "$run_script" --run "$work/held" x10 2>/dev/null 7>&- &
waiter=$!
# The run's flock process, waiting; then nothing may have been registered.
until pgrep -P "$waiter" -x flock >/dev/null || ! kill -0 "$waiter" 2>/dev/null; do
  sleep 0.1
done
pgrep -P "$waiter" -x flock >/dev/null || fail "the run never waited for the lock"
mounted && fail "the run mounted binfmt_misc while another held the lock"
exec 7>&-
answer "$rfd" "$waiter" names ""
[ -n "$names" ] || fail "the run did not register after the lock was let go"
end_run "$work/held" "$waiter"
expect_entries
reset

case="a link planted as the lock file"
echo target >"$work/target"
ln -s "$work/target" /run/lock/kiln-ports-binfmt.lock
mkdir "$work/planted"; mkfifo "$work/planted/ready" "$work/planted/go"
exec {rfd}<>"$work/planted/ready"
bash "$run_script" --run "$work/planted" x11 2>"$work/planted.err" &
pid=$!
answer "$rfd" "$pid" names "(no answer)"
end_run "$work/planted" "$pid"
[ -z "$names" ] || fail "the run registered '$names' with a planted lock file"
[ "$(cat "$work/target")" = target ] || fail "the link's target was changed"
grep -q 'not a plain file of this user' "$work/planted.err" || fail "no message: $(cat "$work/planted.err")"
mounted && fail "binfmt_misc was mounted without the lock"
reset

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "binfmt: all cases passed"
