# The build step of libkiln.a's members (cmake/KilnArchiveMembers.cmake)
# on a small library of its own: two members, one of them joined from two
# sources that share an internal routine, and in both a COMDAT group with
# a global hidden definition, the shape of i386's __x86.get_pc_thunk.bx.
# The archive must link into a program that has its own copy of the group
# and its own definitions of the internal names, and run with each side
# using its own; the step must refuse sources that need each other's
# internal names in separate members, and a map that names what nothing
# defines.
# Usage: archive_members_test.sh <objcopy> <nm> <readelf>
source "$(dirname "$0")/common.sh"
new_workdir
objcopy=$1 nm=$2 readelf=$3
cd "$WORK"

# One byte in a COMDAT group named own_key, its symbol global and hidden.
key='__asm__(".section .rodata.own_key,\"aG\",%progbits,own_key,comdat\n"
        ".globl own_key\n.hidden own_key\n.type own_key, %object\n"
        ".size own_key, 1\nown_key:\n.byte 42\n.previous");
extern const unsigned char own_key;'
cat >a.c <<EOF
$key
int a_internal(void) { return 1; }
int a_public(void) { return own_key + a_internal(); }
EOF
cat >b.c <<EOF
$key
int b_internal(void);
int b_public(void) { return own_key + b_internal(); }
EOF
cat >c.c <<EOF
int b_internal(void) { return 2; }
EOF
cat >main.c <<EOF
$key
#include <stdio.h>
int a_internal(void) { return 100; }
int b_internal(void) { return 200; }
int a_public(void);
int b_public(void);
int main(void) {
  printf("%d %d %d %d %d\n", a_public(), b_public(), a_internal(), b_internal(), own_key);
  return 0;
}
EOF
mkdir obj
for src in a b c; do
  # Unoptimised, so that every call stays a call to the named routine.
  "$KILN_CC" -O0 -fPIC -c -o "obj/$src.c.o" "$src.c"
done

# members_step <case> <members> <sources of each member...>: writes the
# plan and runs the step; the map is $WORK/lib.map.
members_step() {
  local case=$1 members=$2 i=0
  shift 2
  rm -rf "${WORK:?}/$case"
  mkdir "$WORK/$case"
  {
    echo "set(KILN_OBJECTS \"$WORK/obj/a.c.o;$WORK/obj/b.c.o;$WORK/obj/c.c.o\")"
    echo 'set(KILN_OBJECT_SUFFIX ".o")'
    echo "set(KILN_MEMBERS \"$members\")"
    for sources in "$@"; do
      echo "set(KILN_MEMBER_SOURCES_$i \"$sources\")"
      i=$((i + 1))
    done
    echo "set(KILN_RELOCATABLE_LINK \"$KILN_CC;-r;-nostdlib\")"
    echo "set(KILN_OBJCOPY \"$objcopy\")"
    echo "set(KILN_NM \"$nm\")"
    echo "set(KILN_READELF \"$readelf\")"
    echo "set(KILN_MAP \"$WORK/lib.map\")"
    echo "set(KILN_OUTPUT_DIR \"$WORK/$case\")"
  } >"$WORK/$case/plan.cmake"
  "$KILN_CMAKE" -DPLAN="$WORK/$case/plan.cmake" \
    -P "$KILN_SOURCE_DIR/cmake/KilnArchiveMembers.cmake" >"$WORK/$case/log" 2>&1
}

printf '{\n  global:\n    a_public; b_public;\n  local:\n    *;\n};\n' >lib.map

# ---- b.c and c.c joined: the archive works --------------------------------
members_step joined "a.o;b+c.o" "a.c" "b.c;c.c" ||
  { cat joined/log; fail "the step failed on a sound plan"; }
expect_eq "global definitions of the members" \
  "R own_key
R own_key
T a_public
T b_public" \
  "$(nm -g --defined-only joined/a.o joined/b+c.o | awk 'NF == 3 { print $2, $3 }' | sort)"
ar rc joined/libt.a joined/a.o joined/b+c.o
# The program's own copy of the group comes first; the archive's are
# discarded, and their references must reach the kept one.
"$KILN_CC" -o joined/main main.c joined/libt.a 2>joined/link.log ||
  { cat joined/link.log; fail "linking the members into a program"; }
expect_eq "a_public, b_public, the program's a_internal and b_internal, own_key" \
  "43 44 100 200 42" "$(joined/main)"

# ---- Plans the step refuses --------------------------------------------------
# case|members|sources of each member (" " between members)|message
while IFS='|' read -r case members sources message; do
  status=0
  # shellcheck disable=SC2086
  members_step "$case" "$members" $sources || status=$?
  [ "$status" != 0 ] || fail "$case: the step accepted the plan"
  expect_contains "$case: the step's message" "$message" "$(tr -s ' \n' ' ' <"$case/log")"
done <<'EOF_CASES'
apart|a.o;b.o;c.o|a.c b.c c.c|Member b.o of libkiln.a uses b_internal, which member c.o defines
unclaimed|a.o;b.o|a.c b.c|No member of the archive holds
unbuilt|a.o;b+d.o|a.c b.c;d.c|b+d.o: 0 objects of d.c
EOF_CASES

# ---- A map naming what no member defines: refused ---------------------------
printf '{\n  global:\n    a_public; b_public; c_public;\n  local:\n    *;\n};\n' >lib.map
status=0
members_step stale "a.o;b+c.o" "a.c" "b.c;c.c" || status=$?
[ "$status" != 0 ] || fail "the step accepted a map naming c_public"
expect_contains "the step's message" "names 'c_public', which the library does not define" \
  "$(tr -s ' \n' ' ' <stale/log)"
echo "PASS"
