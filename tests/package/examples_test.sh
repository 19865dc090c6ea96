# The library guide's examples (examples/*.c, docs/library.md), built as a
# user builds them: against a moved copy of the installed tree, with the
# compile and link flags of its kiln.pc, as strict C11 without a warning;
# then run, their output compared with what the guide says they print.
source "$(dirname "$0")/common.sh"
new_workdir
examples=$KILN_SOURCE_DIR/examples
tree=$WORK/moved/kiln
moved_tree "$tree"
export PKG_CONFIG_PATH=$tree/$KILN_LIBDIR/pkgconfig LC_ALL=C
cflags=$(pkg-config --cflags kiln)
libs="$(pkg-config --libs kiln) -Wl,-rpath,$tree/$KILN_LIBDIR"

expect_eq "examples" "pipeline.c relocated.c run_one.c search_list.c temp_file.c" \
  "$(cd "$examples" && ls | sort | tr '\n' ' ' | sed 's/ $//')"
for src in "$examples"/*.c; do
  name=$(basename "$src" .c)
  # shellcheck disable=SC2086
  "$KILN_CC" -std=c11 -Wall -Wextra -Wpedantic -Werror $cflags \
    -o "$WORK/$name" "$src" $libs 2>"$WORK/log" \
    || { cat "$WORK/log"; fail "$name: build"; }
done

# check <case> <expected status> <expected stdout> <expected stderr> command...
check() {
  local status=0
  "${@:5}" >"$WORK/out" 2>"$WORK/err" || status=$?
  expect_eq "$1: exit status" "$2" "$status"
  expect_eq "$1: output" "$3" "$(cat "$WORK/out")"
  expect_eq "$1: error output" "$4" "$(cat "$WORK/err")"
}

# ---- run_one: pex_one() and the status word -------------------------------
check "run_one exit" 0 $'out\nsh: exit status 3' "err" \
  "$WORK/run_one" sh -c 'echo out; echo err >&2; exit 3'
check "run_one signal" 0 "sh: killed by signal 15" "" \
  "$WORK/run_one" sh -c 'kill -TERM $$'
check "run_one missing program" 0 "kiln-no-such-program: exit status 255" \
  "run_one: error trying to exec 'kiln-no-such-program': execvp: No such file or directory" \
  "$WORK/run_one" kiln-no-such-program

# ---- pipeline: input and output streams, status words and times ------------
check "pipeline" 0 $'apple 1\nfig 1\npear 3\nsort: exit status 0, CPU time recorded\nuniq: exit status 0, CPU time recorded' "" \
  "$WORK/pipeline" pear apple pear fig pear
check "pipeline without input" 0 $'sort: exit status 0, CPU time recorded\nuniq: exit status 0, CPU time recorded' "" \
  "$WORK/pipeline"

# ---- temp_file: choose_tmpdir() and make_temp_file() -----------------------
mkdir "$WORK/tmp" "$WORK/tmp2"
# var dir: the variable that names the temporary directory, the others unset
while read -r var dir; do
  status=0
  out=$(env -u TMPDIR -u TMP -u TEMP "$var=$dir" "$WORK/temp_file" 'hello there') || status=$?
  expect_eq "temp_file $var: exit status ($out)" 0 "$status"
  expect_eq "temp_file $var: directory" "directory: $dir/" "$(sed -n 1p <<<"$out")"
  file=$(sed -n 's/^file: //p' <<<"$out")
  case $file in
    "$dir"/cc??????.txt) ;;
    *) fail "temp_file $var: file name [$file]" ;;
  esac
  expect_eq "temp_file $var: read back" "read back: hello there" "$(sed -n 3p <<<"$out")"
  expect_eq "temp_file $var: left in $dir" "" "$(ls -A "$dir")"
done <<EOF_TMP
TMPDIR $WORK/tmp
TMP $WORK/tmp2
EOF_TMP

# ---- search_list: a list from PATH and find_a_file() -------------------------
p=$WORK/path
mkdir -p "$p/a/sub" "$p/b"
printf '#!/bin/sh\n' | tee "$p/a/tool" "$p/a/both" "$p/b/tool" "$p/b/both" "$p/b/sub" >/dev/null
chmod 644 "$p/a/tool"
chmod 755 "$p/a/both" "$p/b/tool" "$p/b/both" "$p/b/sub"
# Not executable, and a directory, count as absent; an absolute name is
# returned as it is, even a directory.
check "search_list" 1 "$p/b/tool
$p/a/both
$p/b/sub
missing: not found
$p/a" "" env PATH="$p/a:$p/b" "$WORK/search_list" tool both sub missing "$p/a"

# ---- relocated: make_relative_prefix() after the tree moved ------------------
mkdir -p "$WORK/t1/bin" "$WORK/t1/share/greeting" "$WORK/links"
cp "$WORK/relocated" "$WORK/t1/bin/"
echo "hello from the tree" >"$WORK/t1/share/greeting/greeting.txt"
real=$(realpath "$WORK")
check "relocated by path" 0 $'data directory: '"$real"$'/t1/bin/../share/greeting/\nhello from the tree' "" \
  "$WORK/t1/bin/relocated"
mv "$WORK/t1" "$WORK/t2"
ln -s "$WORK/t2/bin/relocated" "$WORK/links/greet"
moved=$'data directory: '"$real"$'/t2/bin/../share/greeting/\nhello from the tree'
check "relocated moved, by name along PATH" 0 "$moved" "" \
  env PATH="$WORK/t2/bin:$PATH" relocated
check "relocated moved, through a link" 0 "$moved" "" "$WORK/links/greet"
echo PASS
