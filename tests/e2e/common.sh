# Helpers for work with a real link-time plug-in: LLVM's gold plug-in
# (package llvm-14-linker-tools), clang -flto objects and the gold linker.
# Sourced by the end-to-end tests, the demo and the benchmarks; defines
# functions and variables only (no shell options, no traps).
#
# Why copies of the host's tools: binutils loads by itself every plug-in in
# <its own prefix>/lib/bfd-plugins, so /usr/bin/ar may read bitcode objects
# without being told, which hides the very problem the wrappers solve. A
# copy of ar in another directory looks in that directory's
# ../lib/bfd-plugins, finds nothing, and behaves as an ar on a system
# without that automatic directory ("isolated plain tools").
#
#   E2E_PLUGIN    the real plug-in (KILN_E2E_PLUGIN overrides it)
#   E2E_CC        compiler of bitcode objects (clang)
#   E2E_CFLAGS    flags that make them (-O2 -flto)
#   E2E_LDFLAGS   link flags: the gold linker (-fuse-ld=gold)

E2E_PLUGIN=${KILN_E2E_PLUGIN:-/usr/lib/llvm-14/lib/LLVMgold.so}
E2E_CC=${KILN_E2E_CC:-clang}
E2E_CFLAGS="-O2 -flto"
E2E_LDFLAGS="-fuse-ld=gold"
# What the gold linker says when an archive has no index.
E2E_NO_INDEX_MESSAGE="no archive symbol table (run ranlib)"
# The host's tools, looked up once, before a caller puts anything of its
# own first on PATH. Preset them to copy other tools (a cross target's).
E2E_HOST_AR=${E2E_HOST_AR:-$(command -v ar || true)}
E2E_HOST_NM=${E2E_HOST_NM:-$(command -v nm || true)}
E2E_HOST_RANLIB=${E2E_HOST_RANLIB:-$(command -v ranlib || true)}

e2e_src_dir() { (cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd); }

# Prints what is missing for the real-plug-in work, nothing when all is
# there.
e2e_missing() {
  command -v "$E2E_CC" >/dev/null || echo "$E2E_CC"
  command -v ld.gold >/dev/null || echo "ld.gold"
  [ -r "$E2E_PLUGIN" ] || echo "$E2E_PLUGIN"
}

# e2e_skip_without_lto [consequence]: skips the test (exit 77, through
# skip from tests/package/common.sh) when something for the real-plug-in
# work is missing, saying what and what follows from it.
e2e_skip_without_lto() {
  local missing
  missing=$(e2e_missing)
  [ -z "$missing" ] || skip "the real plug-in cannot be had here (missing: ${missing//$'\n'/ }); ${1:-scripts/setup.sh lto installs it}"
}

# e2e_require_lto [setup-extra...]: makes sure clang, the plug-in and gold
# are there (and the tools of the given setup.sh extras), installing them
# through scripts/setup.sh when they are not. Returns 1 when they cannot be
# had; the caller skips or falls back.
e2e_require_lto() {
  if [ -n "$(e2e_missing)" ] || [ $# -gt 0 ]; then
    bash "$(e2e_src_dir)/scripts/setup.sh" lto "$@" >&2 || true
  fi
  [ -z "$(e2e_missing)" ]
}

# e2e_isolated_tools <dir>: copies (not links, which binutils would follow
# back to /usr/bin) of the host's ar, nm and ranlib in <dir>. Returns 1
# when <dir>/../lib/bfd-plugins exists, because the copies would then load
# what lies there.
e2e_isolated_tools() {
  local dir=$1
  mkdir -p "$dir"
  # The names are removed first: one may be a link to the host's tool,
  # which cp would write through.
  rm -f "$dir/ar" "$dir/nm" "$dir/ranlib"
  cp -L "$E2E_HOST_AR" "$dir/ar" && cp -L "$E2E_HOST_NM" "$dir/nm" &&
    cp -L "$E2E_HOST_RANLIB" "$dir/ranlib" || return 1
  if [ -e "$dir/../lib/bfd-plugins" ]; then
    echo "e2e_isolated_tools: $dir/../lib/bfd-plugins exists; the copies are not isolated" >&2
    return 1
  fi
}

# e2e_tree <installed-prefix> <dir> real|stub=<file>|none: a copy of an
# installed Kiln tree at <dir> (which also shows it can be moved), with
# isolated copies of the host's tools in its tool directory T/bin and, in
# the plug-in directory, a link to the real plug-in, a copy of <file>, or
# nothing. The plug-in entry is removed first whatever the choice: the
# installed one may be a link to a plug-in file that is not ours, and a
# copy onto it would overwrite that file. Needs KILN_TOOL_DIR and KILN_PLUGIN_DIR (relative to the prefix);
# without them they are read from the tree's lib/kiln/ and libexec/kiln/.
e2e_tree() {
  local from=$1 dir=$2 plugin=$3 tool_dir plugin_dir
  mkdir -p "$(dirname "$dir")"
  cp -a "$from" "$dir" || return 1
  local found=("$dir"/libexec/kiln/*/*) sub
  plugin_dir=${KILN_PLUGIN_DIR:-${found[0]#"$dir"/}}
  # The tool directory T/bin, T the directory under libexec/kiln/.
  sub=${plugin_dir#libexec/kiln/}
  tool_dir=${KILN_TOOL_DIR:-${sub%%/*}/bin}
  e2e_isolated_tools "$dir/$tool_dir" || return 1
  rm -f "$dir/$plugin_dir/libkeel_plugin.so" || return 1
  case $plugin in
    real) ln -s "$E2E_PLUGIN" "$dir/$plugin_dir/libkeel_plugin.so" ;;
    stub=*) cp "${plugin#stub=}" "$dir/$plugin_dir/libkeel_plugin.so" ;;
    none) ;;
    *) echo "e2e_tree: unknown plug-in choice '$plugin'" >&2; return 1 ;;
  esac
}

# e2e_armap <archive> <nm>: the archive's index as sorted lines
# "<symbol> <member>", read by <nm> --print-armap (reading the index needs
# no plug-in; the members' own symbol lists, which do, are dropped).
e2e_armap() {
  "$2" --print-armap "$1" 2>/dev/null |
    awk '/^Archive index:$/ { on = 1; next } on && /^$/ { exit }
         on { sub(/ in /, " "); print }' | LC_ALL=C sort
}

# e2e_defined_globals <archive> <nm>: the defined global symbols of the
# archive's members as <nm> reads them with the real plug-in, sorted lines
# "<symbol> <member>".
e2e_defined_globals() {
  "$2" --plugin "$E2E_PLUGIN" -A -g --defined-only --format=posix "$1" |
    sed -n 's/^.*\[\(.*\)\]: \([^ ]*\) .*$/\2 \1/p' | LC_ALL=C sort
}

# e2e_check_index <archive> <nm>: the index must hold exactly the defined
# global symbols of the bitcode members, and at least one. Prints the
# difference and returns 1 otherwise.
e2e_check_index() {
  local archive=$1 nm=$2 index globals
  index=$(e2e_armap "$archive" "$nm")
  globals=$(e2e_defined_globals "$archive" "$nm")
  if [ -z "$globals" ]; then
    echo "$archive: the plug-in reports no defined global symbol" >&2
    return 1
  fi
  if [ "$index" != "$globals" ]; then
    echo "$archive: index (<) and defined globals (>) differ:" >&2
    diff <(printf '%s\n' "$index") <(printf '%s\n' "$globals") >&2
    return 1
  fi
}

# e2e_is_bitcode <object>: true when the file is LLVM bitcode.
e2e_is_bitcode() {
  [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = "4243c0de" ]
}

# e2e_log_tool_calls <dir> <log>: the tools in <dir> move to <dir>.real/
# and shell scripts in their place append "<tool> <arguments>" to <log>
# before running them, so a test sees every call that reached <dir>.
e2e_log_tool_calls() {
  local dir=$1 log=$2 tool
  mkdir -p "$dir.real"
  for tool in ar nm ranlib; do
    mv "$dir/$tool" "$dir.real/$tool"
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec "%s" "$@"\n' \
      "$tool" "$log" "$dir.real/$tool" >"$dir/$tool"
    chmod +x "$dir/$tool"
  done
}
