# shellcheck shell=bash
# binfmt_misc handlers of scripts/ports.sh, safe beside other runs of it
# (from this clone or another) and beside other tools' handlers. Sourced by
# ports.sh and by its test; not a command of its own.
#
# binfmt_misc is machine-wide (per user namespace on Linux 6.7 and later),
# so a run
#   - takes a machine-wide lock, $binfmt_lock, around every change it makes
#     there (mount, registration, removal, unmount);
#   - names its entries kiln-ports-<arch>-<pid namespace>-<pid>-<start
#     time>: unique to the run, and telling whether the run still lives;
#   - removes, under the lock, the entries of runs that have ended (a run
#     killed with SIGKILL cleans nothing up), but never judges an entry of
#     a run in another pid namespace: its process cannot be seen here;
#   - mounts binfmt_misc only when it is not mounted, with the source name
#     "kiln-ports", and unmounts it only when that mount is still a
#     kiln-ports mount and no entry at all is left in it: another run's
#     entries and other tools' entries keep it mounted.
#
# Functions: binfmt_begin, binfmt_register <arch> <magic> <mask>
# <interpreter> <flags>, binfmt_end. binfmt_register sets binfmt_name to
# the entry's name. Failures print a message and return non-zero.

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "binfmt.sh: sourced by scripts/ports.sh, not run on its own" >&2
  exit 2
fi

binfmt=/proc/sys/fs/binfmt_misc
binfmt_lock=/run/lock/kiln-ports-binfmt.lock
binfmt_prefix=kiln-ports
binfmt_mine=()    # the entries this run registered
binfmt_lock_fd=

# <pid namespace inode> <pid> <start time in clock ticks after boot>
binfmt_process_id() { # pid
  local ns stat fields
  ns=$(readlink "/proc/$1/ns/pid" 2>/dev/null) || return 1
  ns=${ns#pid:[}
  ns=${ns%]}
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The command name (field 2) may hold spaces and parentheses: the fields
  # are counted after its last ')'. The start time is field 22.
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo "$ns-$1-${fields[19]}"
}
binfmt_run=$(binfmt_process_id $$)

# Whether the run that made entry $1 may still be running. True whenever
# that cannot be told: an entry of another pid namespace, a name without a
# run in it (kiln-ports-<arch>, as older versions of ports.sh named them),
# a process whose details cannot be read.
binfmt_run_lives() { # entry name
  local re="^$binfmt_prefix-.+-([0-9]+)-([0-9]+)-([0-9]+)$" now
  [[ $1 =~ $re ]] || return 0
  [ "${BASH_REMATCH[1]}" = "${binfmt_run%%-*}" ] || return 0
  [ -d "/proc/${BASH_REMATCH[2]}" ] || return 1
  now=$(binfmt_process_id "${BASH_REMATCH[2]}") || return 0
  [ "$now" = "${BASH_REMATCH[1]}-${BASH_REMATCH[2]}-${BASH_REMATCH[3]}" ]
}

# The lock file exists only while a run holds or waits for the lock: the
# holder removes it when it lets go, and a run that got the lock on a file
# no longer under that name tries again. The file is created with O_EXCL
# and must be a plain file of this user, so nothing is written or locked
# through a link another user placed in the shared lock directory.
binfmt_lock_take() {
  local fd
  if [ ! -d "${binfmt_lock%/*}" ]; then
    echo "ports.sh: no directory ${binfmt_lock%/*} for the lock of binfmt_misc" >&2
    return 1
  fi
  while :; do
    (set -C; : >"$binfmt_lock") 2>/dev/null || true
    if [ -L "$binfmt_lock" ] || [ ! -f "$binfmt_lock" ] || [ ! -O "$binfmt_lock" ]; then
      echo "ports.sh: $binfmt_lock is not a plain file of this user; not using it" >&2
      return 1
    fi
    exec {fd}<"$binfmt_lock" || return 1
    flock "$fd" || { exec {fd}<&-; return 1; }
    if [ "$(stat -L -c %d:%i "/proc/self/fd/$fd")" = \
         "$(stat -c %d:%i "$binfmt_lock" 2>/dev/null)" ]; then
      binfmt_lock_fd=$fd
      return 0
    fi
    exec {fd}<&-
  done
}
binfmt_lock_give() {
  [ -n "$binfmt_lock_fd" ] || return 0
  rm -f "$binfmt_lock"
  exec {binfmt_lock_fd}<&-
  binfmt_lock_fd=
}

# The source name of the mount on $binfmt (the last one made), if any.
binfmt_mount_source() {
  awk -v dir="$binfmt" '$5 == dir {
      for (i = 7; $i != "-"; i++) {}
      source = $(i + 2)
    }
    END { print source }' /proc/self/mountinfo
}

binfmt_entries() {
  local e
  for e in "$binfmt"/*; do
    case ${e##*/} in register|status|'*') ;; *) echo "${e##*/}" ;; esac
  done
}

binfmt_remove() { # entry name
  [ -e "$binfmt/$1" ] || return 0
  echo -1 >"$binfmt/$1"
}

# Entries of ended runs, under the lock.
binfmt_remove_stale() {
  local e
  while IFS= read -r e; do
    [[ $e == "$binfmt_prefix"-* ]] || continue
    binfmt_run_lives "$e" && continue
    echo "ports.sh: removing the binfmt_misc entry $e of an ended run" >&2
    binfmt_remove "$e" || return 1
  done < <(binfmt_entries)
}

binfmt_begin() {
  binfmt_lock_take || return 1
  local status=0
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc "$binfmt_prefix" "$binfmt" || status=1
  fi
  [ $status = 0 ] && { binfmt_remove_stale || status=1; }
  binfmt_lock_give
  return $status
}

binfmt_register() { # arch magic mask interpreter flags
  binfmt_name=$binfmt_prefix-$1-$binfmt_run
  binfmt_lock_take || return 1
  local status=0
  # The kernel decodes the \x escapes itself: they are written as text (a
  # NUL byte would cut the entry short and make it match far more).
  if printf ':%s:M::%s:%s:%s:%s' "$binfmt_name" "$2" "$3" "$4" "$5" \
       >"$binfmt/register"; then
    binfmt_mine+=("$binfmt_name")
  else
    status=1
  fi
  binfmt_lock_give
  return $status
}

# Removes this run's entries, then ended runs' entries, and unmounts
# binfmt_misc if a run of this script mounted it and it is empty.
binfmt_end() {
  local name status=0
  binfmt_lock_take || return 1
  for name in "${binfmt_mine[@]}"; do binfmt_remove "$name" || status=1; done
  binfmt_mine=()
  if [ -e "$binfmt/register" ]; then
    binfmt_remove_stale || status=1
    if [ "$(binfmt_mount_source)" = "$binfmt_prefix" ] &&
       [ -z "$(binfmt_entries)" ]; then
      umount "$binfmt" || status=1
    fi
  fi
  binfmt_lock_give
  return $status
}
