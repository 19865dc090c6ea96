# The static archive offers the same names as the shared library: exactly
# the public interface is defined globally in libkiln.a (C++ vague-linkage
# definitions aside, which are weak), and a C or C++ program that defines
# every internal name of the library for itself links against libkiln.a
# and libkiln.so alike and runs pipelines, each side using its own
# definitions. The internal names are found, not listed: every strong
# global definition of the subsystem libraries in the build that libkiln.so
# does not export, so a routine or hook added later is covered too.
#
# The archive holds one member per source file, joined only where sources
# call each other's internal routines, so a static program links just the
# members it uses: one with its own xmalloc that calls only lbasename links
# statically as it does dynamically, and takes exactly one member.
source "$(dirname "$0")/common.sh"
new_workdir
src=$(dirname "$(realpath "$0")")/own_names
tree=$WORK/moved/kiln
moved_tree "$tree"

# Global definitions of the given files, "<type> <name>" a line.
defined_globals() {
  nm -g --defined-only "$@" 2>/dev/null | awk 'NF == 3 { print $2, $3 }' | sort -u
}

public=$(nm -D --defined-only "$tree/$KILN_LIBDIR/libkiln.so" | awk 'NF == 3 { print $3 }' | sort -u)
[ "$(wc -l <<<"$public")" -gt 40 ] || fail "libkiln.so exports too little: [$public]"

# ---- What libkiln.a defines globally ----------------------------------------
archive=$(defined_globals "$tree/$KILN_LIBDIR/libkiln.a")
# Weak (W, V, w, v) and unique (u) definitions are C++ vague linkage: they
# merge with a program's own copies and cannot clash. So do the definitions
# in COMDAT groups, whatever their binding (i386 code's hidden
# __x86.get_pc_thunk.bx is global): the linker keeps the first group of a
# name.
comdat=$(readelf -g -s -W "$tree/$KILN_LIBDIR/libkiln.a" | awk '
  /^File: / { split("", group); in_group = 0; next }
  /^COMDAT group section / { in_group = 1; next }
  /^ +\[Index\]/ { next }
  in_group && /^ +\[ *[0-9]+\] / { match($0, /[0-9]+/); group[substr($0, RSTART, RLENGTH)] = 1; next }
  /^ *[0-9]+: / && $5 != "LOCAL" && ($(NF - 1) in group) { print $NF }
  { in_group = 0 }' | sort -u)
strong=$(awk 'NR == FNR { merged[$1] = 1; next }
  $1 !~ /^[WVwvu]$/ && !($2 in merged) { print $2 }' <(echo "$comdat") - <<<"$archive" | sort -u)
weak=$(awk '$1 ~ /^[WVwvu]$/ { print $2 }' <<<"$archive" | sort -u)
expect_eq "strong global definitions of libkiln.a against the exports of libkiln.so" \
  "$public" "$strong"
# Each once: two members defining one name would clash in a program that
# needs both.
twice=$(nm -g --defined-only "$tree/$KILN_LIBDIR/libkiln.a" |
  awk 'NR == FNR { merged[$1] = 1; next }
    NF == 3 && $2 !~ /^[WVwvu]$/ && !($3 in merged) { print $3 }' <(echo "$comdat") - |
  sort | uniq -d)
expect_eq "public names that more than one member of libkiln.a defines" "" "$twice"
# Beyond C++ names, only hidden ones, which no shared object can export
# (DW.ref.__gxx_personality_v0; clang's __clang_call_terminate).
hidden=$(readelf -s -W "$tree/$KILN_LIBDIR/libkiln.a" |
  awk '/^ *[0-9]+: / && $5 != "LOCAL" && $6 == "HIDDEN" && $7 != "UND" { print $NF }' | sort -u)
while read -r sym; do
  [ -z "$sym" ] && continue
  [[ $sym == _Z* ]] || grep -qxF -- "$sym" <<<"$hidden" ||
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

# ---- One member per source ---------------------------------------------------
# A member is named after its sources ("xmalloc.o", "relocate+pathname.o");
# together the members hold every object of the subsystem libraries once.
members=$(ar t "$tree/$KILN_LIBDIR/libkiln.a")
expect_eq "sources of the members of libkiln.a against the subsystem libraries' objects" \
  "$(for lib in "${libs[@]}"; do ar t "$lib"; done | sed 's/\.[^.]*\.o$//' | sort)" \
  "$(sed 's/\.o$//' <<<"$members" | tr '+' '\n' | sort)"
# Sources share a member only when they must: each of them uses an internal
# name that another one defines, or defines one that another uses.
mkdir "$WORK/objects"
for lib in "${libs[@]}"; do
  (cd "$WORK/objects" && ar x "$lib")
done
is_internal() { grep -qx -- "$1" <<<"$internal_names"; }
while read -r member; do
  [[ $member == *+* ]] || continue
  IFS=+ read -ra parts <<<"${member%.o}"
  for part in "${parts[@]}"; do
    linked=
    for other in "${parts[@]}"; do
      [ "$other" = "$part" ] && continue
      for pair in "$part $other" "$other $part"; do
        read -r user owner <<<"$pair"
        while read -r sym; do
          [ -n "$sym" ] && is_internal "$sym" &&
            nm -g --defined-only "$WORK/objects/$owner".*.o | grep -q " $sym\$" &&
            linked=$sym && break
        done < <(nm -u "$WORK/objects/$user".*.o | awk '{ print $NF }')
        [ -n "$linked" ] && break 2
      done
    done
    [ -n "$linked" ] || fail "$member joins $part, which shares no internal name with the other sources"
  done
done <<<"$members"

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

export PKG_CONFIG_PATH=$tree/$KILN_LIBDIR/pkgconfig
cflags=$(pkg-config --cflags kiln)
static_libs=$(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/')
shared_libs="$(pkg-config --libs kiln) -Wl,-rpath,$tree/$KILN_LIBDIR"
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

# ---- A program with its own copy of a public name ----------------------------
# It defines xmalloc and uses only lbasename. Statically it takes exactly
# the member that defines lbasename (from the linker's map).
lbasename_member=$(nm -A --defined-only "$tree/$KILN_LIBDIR/libkiln.a" |
  awk '$NF == "lbasename" && $(NF - 1) == "T" { n = split($1, p, ":"); print p[n - 1] }')
[ -n "$lbasename_member" ] || fail "no member of libkiln.a defines lbasename"
for link in static shared; do
  case=own-public-name-$link
  if [ $link = static ]; then l=$static_libs; else l=$shared_libs; fi
  # shellcheck disable=SC2086
  "$KILN_CC" -std=c11 -Wall -Wextra -Wpedantic -Werror $cflags \
    -o "$WORK/$case" "$src/own_public_name.c" $l -Wl,-Map,"$WORK/$case.map" \
    2>"$WORK/log" || { cat "$WORK/log"; fail "$case: link"; }
  expect_linkage "$case" "$WORK/$case" $link
  status=0
  out=$(cd "$WORK" && "./$case") || status=$?
  expect_eq "$case: exit status" 0 "$status"
  expect_eq "$case: output" $'libkiln.a\nown xmalloc calls: 1' "$out"
  if [ $link = static ]; then
    expect_eq "$case: members of libkiln.a linked" "$lbasename_member" \
      "$(grep -o 'libkiln\.a([^)]*)' "$WORK/$case.map" | sed 's/.*(\(.*\))/\1/' | sort -u)"
  fi
done
echo "PASS ($(wc -l <<<"$internal") internal names, $(wc -l <<<"$members") members)"
