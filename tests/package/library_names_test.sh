# libkiln.a and libkiln.so of this build, as installed: their symbols and
# the programs that link them (tests/package/library_names.sh says what is
# checked).
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/library_names.sh"
new_workdir
tree=$WORK/moved/kiln
moved_tree "$tree"
echo "PASS ($(check_library "$tree" "$KILN_BUILD_DIR" "$KILN_CC" "$KILN_CXX" elf "$KILN_LIBDIR"))"
