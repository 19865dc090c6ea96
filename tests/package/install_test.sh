# The installed tree: what it holds, and that the wrappers run from a copy
# of it under every name a user may call them by.
source "$(dirname "$0")/common.sh"
new_workdir
T=$KILN_TRIPLE
installed=$KILN_INSTALL_TREE/prefix

# ---- What the tree holds ----------------------------------------------------
# kind path
while read -r kind path; do
  f=$installed/$path
  case $kind in
    prog) [ -f "$f" ] && [ -x "$f" ] || fail "$path: no executable" ;;
    file) [ -f "$f" ] && [ ! -L "$f" ] || fail "$path: no regular file" ;;
    dir) [ -d "$f" ] || fail "$path: no directory" ;;
    link=*) [ -L "$f" ] || fail "$path: no symbolic link"
            expect_eq "$path points to" "${kind#link=}" "$(readlink "$f")" ;;
  esac
done <<EOF_LAYOUT
prog bin/kiln-ar
prog bin/kiln-nm
prog bin/kiln-ranlib
link=kiln-ar bin/$T-kiln-ar
link=kiln-nm bin/$T-kiln-nm
link=kiln-ranlib bin/$T-kiln-ranlib
dir $KILN_PLUGIN_DIR
dir $KILN_TOOL_DIR
file include/kiln/support.h
file include/kiln/search.h
file include/kiln/relocate.h
file include/kiln/pex.h
file $KILN_LIBDIR/libkiln.a
link=libkiln.so.0 $KILN_LIBDIR/libkiln.so
file $KILN_LIBDIR/cmake/Kiln/KilnConfig.cmake
file $KILN_LIBDIR/cmake/Kiln/KilnConfigVersion.cmake
file $KILN_LIBDIR/pkgconfig/kiln.pc
file share/man/man1/kiln-ar.1.gz
link=kiln-ar.1.gz share/man/man1/kiln-nm.1.gz
link=kiln-ar.1.gz share/man/man1/kiln-ranlib.1.gz
link=kiln-ar.1.gz share/man/man1/$T-kiln-ar.1.gz
link=kiln-ar.1.gz share/man/man1/$T-kiln-nm.1.gz
link=kiln-ar.1.gz share/man/man1/$T-kiln-ranlib.1.gz
EOF_LAYOUT

# Only the public headers are installed.
expect_eq "installed headers" "pex.h relocate.h search.h support.h" \
  "$(cd "$installed/include/kiln" && ls | sort | tr '\n' ' ' | sed 's/ $//')"

# Both libraries hold all four subsystems.
# (The installed shared library is stripped: its dynamic symbols count.)
for lib in $KILN_LIBDIR/libkiln.a $KILN_LIBDIR/libkiln.so; do
  case $lib in *.so) dyn=-D ;; *) dyn= ;; esac
  defined=$(nm $dyn -g --defined-only "$installed/$lib" 2>/dev/null | awk 'NF == 3 { print $3 }')
  for sym in xmalloc concat make_temp_file find_a_file prefix_from_string \
             make_relative_prefix lrealpath pex_init pex_run pex_one pex_free; do
    grep -qx "$sym" <<<"$defined" || fail "$lib does not define $sym"
  done
done
# What the libraries define globally and export: library_names_test.sh.

# ---- The wrappers from a moved tree, under every name -----------------------
tree=$WORK/moved/kiln
moved_tree "$tree"
printf 'int left(void) { return 1; }\n' >"$WORK/left.c"
printf 'int right(void) { return 2; }\n' >"$WORK/right.c"
"$KILN_CC" -c -o "$WORK/left.o" "$WORK/left.c"
"$KILN_CC" -c -o "$WORK/right.o" "$WORK/right.c"
mkdir -p "$WORK/elsewhere"
ln -s "$tree/bin/$T-kiln-ar" "$WORK/elsewhere/my-ar"   # link to a link

# how: path (run by that path) or bare (run by name, found along PATH)
# how name-of-ar name-of-nm name-of-ranlib
while read -r how ar nm ranlib; do
  case=$how-${ar##*/}
  log=$WORK/$case.log
  rm -f "$WORK/x.a"
  run() {
    if [ "$how" = bare ]; then
      KILN_PLUGIN_LOG=$log PATH="$tree/bin:$WORK/elsewhere:$PATH" "$@"
    else
      KILN_PLUGIN_LOG=$log "$@"
    fi
  }
  run "$ar" rcs "$WORK/x.a" "$WORK/left.o" "$WORK/right.o" \
    || fail "$case: ar exited with $?"
  run "$ranlib" "$WORK/x.a" || fail "$case: ranlib exited with $?"
  symbols=$(run "$nm" "$WORK/x.a") || fail "$case: nm exited with $?"
  expect_contains "$case: nm output" "T left" "$symbols"
  expect_contains "$case: nm output" "T right" "$symbols"
  expect_eq "$case: archive members" "left.o right.o" "$(ar t "$WORK/x.a" | tr '\n' ' ' | sed 's/ $//')"
  expect_log_through_wrapper "$log" "$tree" 3
  expect_eq "$case: ar calls" 1 "$(log_lines_of ar "$log" | wc -l)"
  expect_eq "$case: ranlib calls" 1 "$(log_lines_of ranlib "$log" | wc -l)"
  expect_eq "$case: nm calls" 1 "$(log_lines_of nm "$log" | wc -l)"
  # kiln-ar puts the '-' in front of the first argument.
  expect_contains "$case: ar arguments" " -rcs $WORK/x.a " "$(log_lines_of ar "$log")"
done <<EOF_NAMES
path $tree/bin/kiln-ar $tree/bin/kiln-nm $tree/bin/kiln-ranlib
path $tree/bin/$T-kiln-ar $tree/bin/$T-kiln-nm $tree/bin/$T-kiln-ranlib
path $WORK/elsewhere/my-ar $tree/bin/kiln-nm $tree/bin/kiln-ranlib
bare kiln-ar kiln-nm kiln-ranlib
bare $T-kiln-ar $T-kiln-nm $T-kiln-ranlib
bare my-ar kiln-nm kiln-ranlib
EOF_NAMES

# ---- Without the plug-in the tree is of no use --------------------------------
rm "$tree/$KILN_PLUGIN_DIR/libkeel_plugin.so"
status=0
out=$("$tree/bin/$T-kiln-ar" rcs "$WORK/y.a" "$WORK/left.o" 2>&1) || status=$?
expect_eq "exit status without plug-in" 1 "$status"
expect_eq "message without plug-in" \
  "$tree/bin/$T-kiln-ar: Cannot find plugin 'libkeel_plugin.so'" "$out"
[ ! -e "$WORK/y.a" ] || fail "ar ran without the plug-in"
echo "PASS"
