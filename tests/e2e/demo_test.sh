# scripts/demo.sh, the README's first command, shows the real job: with the
# real plug-in the plain ar's archive has no index and its link fails, the
# wrappers' archive has one and links, kiln-ranlib mends the plain one, and
# the moved tree still works; its first section says what it found
# missing. Usage: demo_test.sh
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
source "$here/common.sh"
new_workdir
e2e_skip_without_lto "the demo would use the stand-in"
KILN_DEMO_BUILD=$WORK/build TMPDIR=$WORK bash "$KILN_SOURCE_DIR/scripts/demo.sh" >"$WORK/out" 2>&1 ||
  { cat "$WORK/out"; fail "the demo failed"; }
out=$(sed 's/\x1b\[[0-9;]*m//g' "$WORK/out")
case $out in *STAND-IN*) fail "the demo fell back to the stand-in plug-in" ;; esac
section() { awk -v h="== $1" 'index($0, h) == 1 { on = 1; next } /^== / { on = 0 } on' <<<"$out"; }
# The first heading is followed by what was found or installed, never by nothing.
case $(section "What the demo needs") in
  "all installed, nothing to install"* | "installing what the machine lacks:"*) ;;
  *) fail "the demo's first section does not say what it found: [$(section "What the demo needs")]" ;;
esac
expect_contains "plain ar" "index: none" "$(section "Without Kiln")"
expect_contains "plain link" "$E2E_NO_INDEX_MESSAGE" "$(section "Without Kiln")"
expect_contains "kiln-ar" $'Archive index:\ngreet_count in greet.o\nshout_twice in shout.o' "$(section "kiln-ar")"
expect_contains "kiln-nm" "T shout_twice" "$(section "kiln-nm")"
expect_contains "kiln-ranlib" $'index before: none' "$(section "kiln-ranlib")"
expect_contains "kiln-ranlib" $'index after:  present, 2 symbols' "$(section "kiln-ranlib")"
expect_eq "programs" $'shout_twice("kiln") = 8\nshout_twice("kiln") = 8' \
  "$(section "The archives link" | grep -v '^\$' | grep -v '^$')"
expect_contains "moved tree" "T shout_twice" "$(section "The tree moved")"
compgen -G "$WORK/kiln-demo.*" >/dev/null && fail "the demo left its temporary tree"
echo PASS
