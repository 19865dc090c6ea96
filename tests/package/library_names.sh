# The library's names as programs meet them; sourced, not run (after
# common.sh, with $WORK made by new_workdir). library_names_test.sh runs it
# on the installed tree of this build, lto_library_test.sh on the library
# built with -flto by g++ and by clang.
#
# check_library <prefix> <build-dir> <cc> <cxx> <symbols> [<libdir>]
#   prefix     an installed tree: <libdir>/libkiln.a, <libdir>/libkiln.so,
#              <libdir>/pkgconfig/kiln.pc, include/kiln/
#   libdir     relative to the prefix (default lib; lib/<multiarch> in a
#              Debian package build)
#   build-dir  the build it was installed from (its subsystem libraries)
#   cc, cxx    the compilers that build the programs
#   symbols    elf: the archive's members are ELF objects (g++'s fat LTO
#              objects too), whose ELF symbol table is checked as well as
#              what nm reads (for an LTO object, the table the linker
#              resolves by); bitcode: LLVM bitcode, nm's reading only
#
# Checked:
#  - libkiln.so exports exactly the names cmake/libkiln.map lists;
#  - libkiln.a is a plain archive of the subsystem libraries' objects, one
#    member per source;
#  - every global definition of libkiln.a is a public name (defined once),
#    a name in namespace kiln, or a name no program can spell: weak C++
#    vague linkage (DW.ref.__gxx_personality_v0, inline functions and
#    template instances), and names the compiler makes with a '.' (g++'s
#    LTO anchors "xmalloc.cc.392fd5f1", i386's __x86.get_pc_thunk.bx) or
#    in the implementation's "__" namespace (a sanitizer's __odr_asan_*);
#  - the internal names (the identifiers of those in namespace kiln, each
#    of INTERNAL_NAMES among them) can be a program's own;
#  - a table of programs, each linked statically and dynamically, compiled
#    without and with -flto: one using only choose_tmpdir and concat, one
#    with its own xmalloc, and a C and a C++ one that define every internal
#    name for themselves.

export LC_ALL=C

# Names the library's sources share across files without making them
# interface: they must be in namespace kiln, hence free for programs.
INTERNAL_NAMES="temp_file pex_get_status_and_time split_directories
  free_split_directories make_relative_prefix_1 relocate_malloc
  relocate_strdup relocate_malloc_hook tmpdir_first_usable
  xstrerror_libc_text xmalloc_fault_hook pex_unix_open_read
  pex_unix_open_write pex_unix_exec_child pex_unix_close pex_unix_wait
  pex_unix_pipe pex_unix_fdopenr pex_unix_fdopenw pex_unix_cleanup
  pex_unix_error_text pex_unix_vfork_fault_hook pex_unix_sleep_hook
  pex_unix_exec_fault_hook"

# The global names of cmake/libkiln.map, one a line, sorted.
map_names() {
  perl -0ne 's#/\*.*?\*/##gs; /global:(.*?)local:/s or die "no global: ... local:\n";
    print "$_\n" for grep { length } split /[\s;]+/, $1' \
    "$KILN_SOURCE_DIR/cmake/libkiln.map" | sort -u
}

# Global definitions of an archive, "<strong|weak> <name>" a line: as nm
# reads them (through the linker plug-in for LTO objects), or from the ELF
# symbol table.
nm_definitions() {
  nm -g --defined-only "$1" |
    awk 'NF == 3 { print ($2 ~ /^[WVwvu]$/ ? "weak" : "strong"), $3 }'
}
elf_definitions() {
  readelf -s -W "$1" | awk '/^ *[0-9]+: / && $(NF - 1) != "UND" &&
    ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE" || $5 == "GNU_UNIQUE") {
      print ($5 == "GLOBAL" ? "strong" : "weak"), $NF }'
}

# check_definitions <view> <public names> < definitions: fails unless every
# definition is allowed (see above) and each public name is defined
# strongly exactly once; prints the internal ones, "<function|variable>
# <identifier>" a line.
check_definitions() {
  local view=$1 public=$2 defs bad counts
  defs=$(cat)
  [ -n "$defs" ] || fail "$view: no global definitions in libkiln.a"
  # "<bind> <name> <demangled>"
  defs=$(paste -d ' ' <(cut -d ' ' -f 1,2 <<<"$defs") \
    <(cut -d ' ' -f 2 <<<"$defs" | c++filt))
  bad=$(awk 'NR == FNR { public[$1] = 1; next }
    ($2 in public) { if ($1 != "strong") print; next }
    $3 ~ /^kiln::/ { next }
    $1 == "weak" && $2 ~ /^(_Z|__|DW\.ref\.)/ { next }
    $1 == "strong" && $2 !~ /^_Z/ && ($2 ~ /\./ || $2 ~ /^__/) { next }
    { print }' <(echo "$public") - <<<"$defs")
  [ -z "$bad" ] || fail "$view: global definitions of libkiln.a that are neither public nor in namespace kiln:
$bad"
  counts=$(awk 'NR == FNR { public[$1] = 1; next }
    $1 == "strong" && ($2 in public) { print $2 }' <(echo "$public") - <<<"$defs" |
    sort | uniq -c | awk '{ print $2, $1 }')
  expect_eq "$view: public names libkiln.a defines, each once" \
    "$(sed 's/$/ 1/' <<<"$public")" "$counts"
  # Identifiers of the names in namespace kiln (nested ones, such as
  # members of a class of the library, are left aside).
  awk '$3 ~ /^kiln::/ {
    name = $0; sub(/^[^ ]+ [^ ]+ kiln::/, "", name)
    kind = "variable"
    if (index(name, "(")) { kind = "function"; sub(/\(.*/, "", name) }
    if (name ~ /^[A-Za-z_][A-Za-z0-9_]*$/) print kind, name
  }' <<<"$defs" | sort -u
}

# The -flto option for programs built by <compiler>.
lto_option() {
  if "$1" --version | grep -qi clang; then echo -flto; else echo -flto=auto; fi
}

# names.c: the program's own definitions of every internal name, and
# own_names_check(), 0 when each of them is still the program's. Functions
# abort unless called with the program's key; variables hold small nonzero
# numbers, wild pointers for a library that took them.
write_names_c() { # internal
  local internal=$1 i type sym use
  printf '%s\n' '#include <stdio.h>' '#include <stdlib.h>' \
    '#define KEY 0x6b696c6eL' 'int own_names_check(void);' \
    'static void called(const char *name) {' \
    '  fprintf(stderr, "the library called the program'"'"'s %s\n", name);' \
    '  abort();' '}'
  i=0
  while read -r type sym; do
    i=$((i + 1))
    case $type in
      function) printf 'long %s(long key);\n' "$sym"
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
      function) use="$sym(KEY)" ;;
      *) use=$sym ;;
    esac
    printf '  if (%s != %d) failed = 1, fputs("%s is not the program'"'"'s\\n", stderr);\n' \
      "$use" $i "$sym"
  done <<<"$internal"
  printf '%s\n' '  return failed;' '}'
}

check_library() {
  local prefix=$1 build=$2 cc=$3 cxx=$4 symbols=$5 libdir=${6:-lib}
  local archive=$prefix/$libdir/libkiln.a public internal elf_internal sym
  local src
  src=$(dirname "${BASH_SOURCE[0]}")/library_names
  src=$(realpath "$src")

  # ---- libkiln.so: the map's names, no more --------------------------------
  public=$(map_names)
  [ "$(wc -l <<<"$public")" -gt 40 ] || fail "cmake/libkiln.map lists too little: [$public]"
  expect_eq "names libkiln.so exports against cmake/libkiln.map" "$public" \
    "$(nm -D --defined-only "$prefix/$libdir/libkiln.so" | awk 'NF == 3 { print $3 }' | sort -u)"

  # ---- libkiln.a: one member per source ------------------------------------
  local sub objects=""
  for sub in support relocate search pex; do
    objects+=$(ar t "$build/$sub/libkiln_$sub.a")$'\n'
  done
  expect_eq "members of libkiln.a against the subsystem libraries' objects" \
    "$(sort <<<"${objects%$'\n'}")" "$(ar t "$archive" | sort)"

  # ---- libkiln.a: its global definitions -------------------------------------
  internal=$(nm_definitions "$archive" | check_definitions "nm" "$public")
  case $symbols in
    elf)
      elf_internal=$(elf_definitions "$archive" | check_definitions "ELF symbol table" "$public")
      expect_eq "internal names, ELF symbol table against nm" "$internal" "$elf_internal" ;;
    bitcode) ;;
    *) fail "check_library: symbols must be elf or bitcode, not [$symbols]" ;;
  esac
  for sym in $INTERNAL_NAMES; do
    awk -v s="$sym" '$2 == s { found = 1 } END { exit !found }' <<<"$internal" ||
      fail "libkiln.a has no kiln::$sym"
  done
  # Every internal variable is a test hook; each one is listed in the notes.
  while read -r type sym; do
    [ "$type" = variable ] || continue
    grep -qw -- "$sym" "$KILN_SOURCE_DIR/docs/design-differences.md" ||
      fail "the hook kiln::$sym is not listed in docs/design-differences.md"
  done <<<"$internal"

  # ---- Programs ------------------------------------------------------------------
  write_names_c "$internal" >"$WORK/names.c"
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  local cflags static_libs shared_libs lto
  cflags=$(pkg-config --cflags kiln)
  static_libs=$(pkg-config --static --libs kiln | sed 's/-lkiln\b/-l:libkiln.a/')
  shared_libs="$(pkg-config --libs kiln) -Wl,-rpath,$prefix/$libdir"
  lto=$(lto_option "$cc")
  local lbasename_member
  lbasename_member=$(nm -A --defined-only "$archive" |
    awk '$NF == "lbasename" && $(NF - 1) == "T" { n = split($1, p, ":"); print p[n - 1] }')
  [ -n "$lbasename_member" ] || fail "no member of libkiln.a defines lbasename"
  mkdir -p "$WORK/tmp"

  local program compiler std source names expected side flags link case libs
  local want out status count=0 extra
  # program|compiler|std|source|with names.c|output
  while IFS='|' read -r program compiler std source names expected; do
    for side in plain lto; do
      flags=-O2
      [ $side = lto ] && flags="-O2 $lto"
      if [ "$names" = yes ] && [ ! -e "$WORK/names-$side.o" ]; then
        # shellcheck disable=SC2086
        "$cc" -std=c11 -Wall -Wextra -Werror $flags -c -o "$WORK/names-$side.o" \
          "$WORK/names.c" 2>"$WORK/log" || { cat "$WORK/log"; fail "names.c ($side): compile"; }
      fi
      for link in static shared; do
        case=$program-$side-$link
        if [ $link = static ]; then libs=$static_libs; else libs=$shared_libs; fi
        extra=()
        [ "$names" = yes ] && extra=("$WORK/names-$side.o")
        # shellcheck disable=SC2086
        "${!compiler}" -std=$std -Wall -Wextra -Wpedantic -Werror $flags $cflags \
          -o "$WORK/$case" "$src/$source" "${extra[@]}" $libs \
          -Wl,-Map,"$WORK/$case.map" 2>"$WORK/log" ||
          { cat "$WORK/log"; fail "$case: link"; }
        expect_linkage "$case" "$WORK/$case" $link
        case $expected in
          pipeline) want=$'KILN PIPELINE\nKILN PIPELINE\nNo such file or directory' ;;
          tmpdir) want="$WORK/tmp/kiln-plain" ;;
          basename) want=$'libkiln.a\nown xmalloc calls: 1' ;;
        esac
        status=0
        out=$(cd "$WORK" && TMPDIR=$WORK/tmp "./$case" </dev/null) || status=$?
        expect_eq "$case: exit status" 0 "$status"
        expect_eq "$case: output" "$want" "$out"
        # Statically the program with its own xmalloc takes just the member
        # that defines lbasename, so its xmalloc meets no other definition.
        if [ "$program" = own-public-name ] && [ $link = static ]; then
          expect_eq "$case: members of libkiln.a linked" "$lbasename_member" \
            "$(grep -o 'libkiln\.a([^)]*)' "$WORK/$case.map" | sed 's/.*(\(.*\))/\1/' | sort -u)"
        fi
        count=$((count + 1))
      done
    done
  done <<'EOF_PROGRAMS'
plain|cc|c11|plain.c|no|tmpdir
own-public-name|cc|c11|own_public_name.c|no|basename
own-names-c|cc|c11|own_names.c|yes|pipeline
own-names-cxx|cxx|c++17|own_names.cc|yes|pipeline
EOF_PROGRAMS
  echo "$(wc -l <<<"$internal") internal names, $(ar t "$archive" | wc -l) members, $count programs"
}
