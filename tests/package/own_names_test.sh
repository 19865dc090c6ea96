# The static archive offers the same names as the shared library: exactly
# the public interface is defined globally in libkiln.a (C++ vague-linkage
# definitions aside, which are weak), and a C or C++ program that defines
# every internal name of the library for itself links against libkiln.a
# and libkiln.so alike and runs pipelines, each side using its own
# definitions. The internal names are found, not listed: every strong
# global definition of the subsystem libraries in the build that libkiln.so
# does not export, so a routine or hook added later is covered too.
source "$(dirname "$0")/common.sh"
new_workdir
src=$(dirname "$(realpath "$0")")/own_names
tree=$WORK/moved/kiln
moved_tree "$tree"

# Global definitions of the given files, "<type> <name>" a line.
defined_globals() {
  nm -g --defined-only "$@" 2>/dev/null | awk 'NF == 3 { print $2, $3 }' | sort -u
}

public=$(nm -D --defined-only "$tree/lib/libkiln.so" | awk 'NF == 3 { print $3 }' | sort -u)
[ "$(wc -l <<<"$public")" -gt 40 ] || fail "libkiln.so exports too little: [$public]"

# ---- What libkiln.a defines globally ----------------------------------------
archive=$(defined_globals "$tree/lib/libkiln.a")
# Weak (W, V, w, v) and unique (u) definitions are C++ vague linkage: they
# merge with a program's own copies and cannot clash.
strong=$(awk '$1 !~ /^[WVwvu]$/ { print $2 }' <<<"$archive" | sort -u)
weak=$(awk '$1 ~ /^[WVwvu]$/ { print $2 }' <<<"$archive" | sort -u)
expect_eq "strong global definitions of libkiln.a against the exports of libkiln.so" \
  "$public" "$strong"
while read -r sym; do
  [ -z "$sym" ] && continue
  # clang's COMDAT helper for a throw out of a noexcept function.
  [[ $sym == _Z* || $sym == DW.ref.* || $sym == __clang_call_terminate ]] ||
    fail "libkiln.a defines $sym globally (weak)"
done <<<"$weak"

# ---- The internal names -------------------------------------------------------
libs=()
for sub in support relocate search pex; do
  libs+=("$KILN_BUILD_DIR/$sub/libkiln_$sub.a")
done
# Only names a C program can spell: a sanitizer build adds names of its own
# such as __odr_asan.concat_target.
internal=$(defined_globals "${libs[@]}" | awk 'NR == FNR { public[$1] = 1; next }
  $1 !~ /^[WVwvu]$/ && !($2 in public) && $2 ~ /^[A-Za-z_][A-Za-z0-9_]*$/' \
  <(echo "$public") -)
internal_names=$(awk '{ print $2 }' <<<"$internal")
for sym in temp_file pex_get_status_and_time pex_unix_open_read \
           pex_unix_open_write pex_unix_exec_child pex_unix_close \
           pex_unix_wait pex_unix_pipe pex_unix_fdopenr pex_unix_fdopenw \
           pex_unix_cleanup pex_unix_vfork_fault_hook xmalloc_fault_hook; do
  grep -qx "$sym" <<<"$internal_names" || fail "$sym is not among the internal names found"
done

# Every internal variable is a test hook; each one is listed in the notes.
while read -r type sym; do
  case $type in
    [DBRCGS]) grep -qw -- "$sym" "$KILN_SOURCE_DIR/docs/design-differences.md" ||
      fail "the hook $sym is not listed in docs/design-differences.md" ;;
  esac
done <<<"$internal"

# ---- A program with its own definitions of all of them ---------------------
# Functions abort unless called with the program's key; variables hold
# small nonzero numbers, wild pointers for a library that took them.
{
  printf '%s\n' '#include <stdio.h>' '#include <stdlib.h>' \
    '#define KEY 0x6b696c6eL' 'int own_names_check(void);' \
    'static void called(const char *name) {' \
    '  fprintf(stderr, "the library called the program'"'"'s %s\n", name);' \
    '  abort();' '}'
  i=0
  while read -r type sym; do
    i=$((i + 1))
    case $type in
      T) printf 'long %s(long key);\n' "$sym"
         printf 'long %s(long key) { if (key != KEY) called("%s"); return %d; }\n' \
           "$sym" "$sym" $i ;;
      *) printf 'long %s = %d;\n' "$sym" $i ;;
    esac
  done <<<"$internal"
  printf '%s\n' 'int own_names_check(void) {' '  int failed = 0;'
  i=0
  while read -r type sym; do
    i=$((i + 1))
    case $type in
      T) use="$sym(KEY)" ;;
      *) use=$sym ;;
    esac
    printf '  if (%s != %d) failed = 1, fputs("%s is not the program'"'"'s\\n", stderr);\n' \
      "$use" $i "$sym"
  done <<<"$internal"
  printf '%s\n' '  return failed;' '}'
} >"$WORK/names.c"
"$KILN_CC" -std=c11 -Wall -Wextra -Werror -c -o "$WORK/names.o" "$WORK/names.c" \
  2>"$WORK/log" || { cat "$WORK/log"; fail "names.c: compile"; }

export PKG_CONFIG_PATH=$tree/lib/pkgconfig
cflags=$(pkg-config --cflags kiln)
static_libs=$(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/')
shared_libs="$(pkg-config --libs kiln) -Wl,-rpath,$tree/lib"
expected=$'KILN PIPELINE\nKILN PIPELINE\nNo such file or directory'
# compiler std source
while read -r compiler std source; do
  for link in static shared; do
    case=own-names-$std-$link
    if [ $link = static ]; then l=$static_libs; else l=$shared_libs; fi
    # shellcheck disable=SC2086
    "$compiler" -std=$std -Wall -Wextra -Wpedantic -Werror $cflags \
      -o "$WORK/$case" "$src/$source" "$WORK/names.o" $l 2>"$WORK/log" \
      || { cat "$WORK/log"; fail "$case: link"; }
    expect_linkage "$case" "$WORK/$case" $link
    status=0
    out=$(cd "$WORK" && "./$case") || status=$?
    expect_eq "$case: exit status" 0 "$status"
    expect_eq "$case: output" "$expected" "$out"
  done
done <<EOF_CASES
$KILN_CC c11 own_names.c
$KILN_CXX c++17 own_names.cc
EOF_CASES
echo "PASS ($(wc -l <<<"$internal") internal names)"
