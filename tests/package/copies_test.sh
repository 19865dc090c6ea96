# Copies of the installed tree as copiers make them that keep no empty
# directory (git, a build engine's declared inputs, rsync filters,
# `find -empty -delete`, a tar of `find -type f -o -type l`): the wrappers
# still run the tree's own tools, never a target-prefixed tool that PATH
# offers first. The tool directory is reached through lib/kiln/T/8/, which
# holds nothing but its README.
source "$(dirname "$0")/common.sh"
new_workdir
T=$KILN_TRIPLE
installed=$KILN_INSTALL_TREE/prefix

# The install leaves no directory empty.
expect_eq "empty directories of the install" "" "$(cd "$installed" && find . -type d -empty | sort)"
for dir in "$KILN_LIB_DIR" "$KILN_TOOL_DIR"; do
  [ -f "$installed/$dir/README" ] && [ ! -L "$installed/$dir/README" ] || fail "$dir: no README"
done
# The plug-in directory has its README when the build installs no plug-in.
[ -e "$installed/$KILN_PLUGIN_DIR/libkeel_plugin.so" ] || [ -L "$installed/$KILN_PLUGIN_DIR/libkeel_plugin.so" ] ||
  [ -f "$installed/$KILN_PLUGIN_DIR/README" ] || fail "$KILN_PLUGIN_DIR: neither plug-in nor README"
# Each README is a text file that ends its last line.
for readme in "$installed/$KILN_LIB_DIR/README" "$installed/$KILN_TOOL_DIR/README" "$installed/$KILN_PLUGIN_DIR/README"; do
  [ -f "$readme" ] || continue
  [ -s "$readme" ] && [ "$(tail -c 1 "$readme" | od -An -c | tr -d ' ')" = '\n' ] ||
    fail "${readme#"$installed"/}: empty, or no newline at its end"
done

# The tree to copy: the stub plug-in, and its own tools, scripts that
# record that they ran. Each tool has a decoy first on PATH under its
# target-prefixed name, which records that it ran.
base=$WORK/base
cp -a "$installed" "$base"
put_file "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" "$base/$KILN_PLUGIN_DIR/libkeel_plugin.so"
mkdir -p "$WORK/decoys"
for tool in ar nm ranlib; do
  for file in "$base/$KILN_TOOL_DIR/$tool:own" "$WORK/decoys/$T-$tool:decoy"; do
    rm -f "${file%:*}"
    printf '#!/bin/sh\necho "%s %s" >>"$KILN_MARKS"\n' "${file##*:}" "$tool" >"${file%:*}"
    chmod 755 "${file%:*}"
  done
done

# copy_tree <how> <dir>: a copy of the base tree at <dir>.
copy_tree() {
  case $1 in
    no-empty-dirs)
      cp -a "$base" "$2"
      find "$2" -depth -type d -empty -delete ;;
    files-and-links)
      mkdir "$2"
      (cd "$base" && find . -type f -o -type l) >"$WORK/list"
      tar -C "$base" -cf - --no-recursion -T "$WORK/list" | tar -C "$2" -xf - ;;
    without-lib-dir)  # what a copy of a tree without the README lost
      cp -a "$base" "$2"
      rm -rf "${2:?}/$KILN_LIB_DIR" ;;
    *) fail "unknown copy $1" ;;
  esac
}

# how expected-runner
while read -r how want; do
  copy=$WORK/copy-$how
  copy_tree "$how" "$copy"
  [ "$how" = without-lib-dir ] ||
    expect_eq "$how: empty directories" "" "$(cd "$copy" && find . -type d -empty)"
  for tool in ar nm ranlib; do
    marks=$WORK/$how-$tool.marks
    KILN_MARKS=$marks PATH="$WORK/decoys:$PATH" "$copy/bin/$T-kiln-$tool" x.a ||
      fail "$how: $T-kiln-$tool exited with $?"
    expect_eq "$how: $T-kiln-$tool ran" "$want $tool" "$(cat "$marks" 2>/dev/null)"
  done
done <<EOF_COPIES
no-empty-dirs own
files-and-links own
without-lib-dir decoy
EOF_COPIES
echo "PASS"
