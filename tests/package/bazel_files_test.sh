# The Bazel repository files belong at the root of a tree of Kiln's own:
# an install under such a prefix has them, one into a system prefix (as the
# Debian packages make under /usr) has none of them, anywhere.
source "$(dirname "$0")/common.sh"
new_workdir
files="BUILD.bazel MODULE.bazel WORKSPACE kiln.bzl"

# prefix | expected: yes (all four at the prefix) or no (none at all)
while IFS='|' read -r prefix want; do
  dest=$WORK/dest-$RANDOM
  DESTDIR=$dest "$KILN_CMAKE" --install "$KILN_BUILD_DIR" --component bazel \
    --prefix "$prefix" >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "install to $prefix"; }
  case $want in
    yes) for f in $files; do
           [ -f "$dest${prefix%/}/$f" ] || fail "prefix $prefix: no $f at the root"
         done ;;
    no)  found=$(cd "$dest" 2>/dev/null && find . -type f | sort) || true
         expect_eq "prefix $prefix: files installed" "" "$found"
         expect_contains "prefix $prefix: message" "is a system prefix" "$(cat "$WORK/log")" ;;
  esac
done <<'EOF_CASES'
/usr|no
/usr/|no
/usr/local|no
/|no
/opt/kiln|yes
/usr/lib/kiln-tree|yes
/usr-tree|yes
EOF_CASES
echo PASS
