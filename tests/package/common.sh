# Helpers shared by the package tests; sourced, not run.
#
# CTest passes the build settings in the environment (see CMakeLists.txt):
#   KILN_INSTALL_TREE  tree installed once by the package.install fixture:
#                      prefix/ (cmake --install) and stub/libkeel_plugin.so
#   KILN_TRIPLE        target name T of the wrappers
#   KILN_VERSION       Kiln's version (the project's)
#   KILN_PLUGIN_DIR    plug-in directory relative to the prefix
#   KILN_TOOL_DIR      tool directory relative to the prefix
#   KILN_LIB_DIR       target library directory relative to the prefix
#   KILN_LIBDIR        libkiln's directory relative to the prefix (lib, or
#                      lib/<multiarch> in a Debian package build)
#   KILN_SOURCE_DIR, KILN_BUILD_DIR, KILN_CC, KILN_CXX
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# A fresh work directory, removed when the script exits whatever happens.
new_workdir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kiln-package.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
}

# expect_eq <what> <expected> <actual>
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# expect_contains <what> <needle> <haystack>
expect_contains() {
  case "$3" in
    *"$2"*) ;;
    *) fail "$1: [$2] not found in [${3:0:400}$([ ${#3} -gt 400 ] && echo ...)]" ;;
  esac
}

# A statically linked program must not need libkiln.so at run time; a
# dynamically linked one must take it from the tree.
expect_linkage() { # case program static|shared
  local needed
  needed=$(readelf -d "$2" | awk '/NEEDED/ { print $NF }')
  case $3 in
    static) ! grep -q libkiln <<<"$needed" || fail "$1: needs libkiln.so" ;;
    shared) expect_contains "$1: NEEDED" "[libkiln.so.0]" "$needed" ;;
  esac
}

# put_file <from> <to>: <to> becomes a copy of <from> under a name removed
# first. An installed tree may hold links to files that are not ours (with
# KILN_PLUGIN, libkeel_plugin.so links to the configured plug-in): cp onto
# such a name would write through the link into that file.
put_file() {
  rm -f "$2" && cp "$1" "$2"
}

# The man pages' tests need man-db: installed when missing, or the test
# cannot be made (and skips, which fails the test command).
need_man() {
  command -v man >/dev/null && return
  bash "$KILN_SOURCE_DIR/scripts/setup.sh" man >&2 || true
  command -v man >/dev/null || skip "man (man-db) is not installed and cannot be installed"
}

# Copy the installed tree to <dir>, which proves nothing in it depends on
# the place it was installed to, and make it runnable there: the stub
# plug-in takes the place of the plug-in entry (whatever the build
# installed there), and the host's tools are linked into the tool
# directory when PATH holds no target-prefixed ones.
moved_tree() {
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  cp -a "$KILN_INSTALL_TREE/prefix" "$dir"
  put_file "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" "$dir/$KILN_PLUGIN_DIR/libkeel_plugin.so"
  link_host_tools "$dir"
}

link_host_tools() {
  local dir=$1 tool
  for tool in ar nm ranlib; do
    if ! command -v "$KILN_TRIPLE-$tool" >/dev/null; then
      mkdir -p "$dir/$KILN_TOOL_DIR"
      rm -f "$dir/$KILN_TOOL_DIR/$tool"
      ln -s "$(command -v "$tool")" "$dir/$KILN_TOOL_DIR/$tool"
    fi
  done
}

# The tool calls in the plug-in log, one line per process: "<pid> <tool>
# <arguments...>" (the stub logs each onload() call, and a tool may make
# several).
log_calls() { # log
  awk '!seen[$1]++' "$1"
}

# The calls of the given tool, plain or target-prefixed, from the log.
log_lines_of() { # tool log
  log_calls "$2" | awk -v tool="$1" '{ n = split($2, p, "/"); prog = p[n] }
    prog == tool || prog ~ ("-" tool "$") { print }'
}

# Every line of the log must show a tool loading the plug-in of the tree
# <prefix> (the path given after --plugin, symbolic links and ".." resolved),
# and the log must show exactly <count> tool processes.
expect_log_through_wrapper() { # log prefix count
  local log=$1 want line given
  want=$(realpath "$2/$KILN_PLUGIN_DIR/libkeel_plugin.so")
  [ -f "$log" ] || fail "no tool loaded the plug-in (no $log)"
  while IFS= read -r line; do
    given=$(awk '{ for (i = 1; i < NF; i++) if ($i == "--plugin") { print $(i + 1); exit } }' <<<"$line")
    [ -n "$given" ] || fail "tool call without --plugin: $line"
    expect_eq "plug-in of [$line]" "$want" "$(realpath "$given")"
  done <"$log"
  expect_eq "tool calls in $log" "$3" "$(log_calls "$log" | wc -l)"
}

# readme_block <name> [document]: the indented code block that follows the
# line "<!-- tested: <name> -->" in the README (or in the given document,
# relative to the source directory, e.g. docs/build-systems.md), its
# indentation removed, so that a test runs the commands as they are
# written there. Fails when the document has no such block.
readme_block() {
  local block doc=${2:-README.md}
  block=$(awk -v mark="<!-- tested: $1 -->" '
    $0 == mark { on = 1; next }
    on && /^    / { print substr($0, 5); next }
    on { exit }' "$KILN_SOURCE_DIR/$doc")
  [ -n "$block" ] || fail "$doc has no block '$1'"
  printf '%s\n' "$block"
}
