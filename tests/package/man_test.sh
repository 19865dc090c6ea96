# The man pages of the installed tree: kiln-ar(1), and kiln-nm(1),
# kiln-ranlib(1) and the target-prefixed names as links to it (compressed).
# Each program name installed in bin/ has its page. Each renders without a warning, and the
# page tells what a user needs: the option, the environment, where things
# are looked for, exit status and every message.
source "$(dirname "$0")/common.sh"
new_workdir
need_man
tree=$WORK/moved/kiln
moved_tree "$tree"
T=$KILN_TRIPLE
export LC_ALL=C.UTF-8 MANWIDTH=1000 MAN_KEEP_FORMATTING=
pages=$(cd "$tree/bin" && ls)
expect_eq "programs in bin/" \
  "$(printf '%s\n' kiln-ar kiln-nm kiln-ranlib "$T-kiln-ar" "$T-kiln-nm" "$T-kiln-ranlib" | sort)" \
  "$(printf '%s\n' $pages | sort)"
for page in $pages; do
  # Through the manual path, as a user finds it, and as a file with -l.
  text=$(man -M "$tree/share/man" "$page" 2>"$WORK/err") \
    || fail "$page: man -M failed"
  [ ! -s "$WORK/err" ] || fail "$page: $(cat "$WORK/err")"
  text=$(man --warnings -l "$tree/share/man/man1/$page.1.gz" 2>"$WORK/err") \
    || fail "$page: man -l failed"
  [ ! -s "$WORK/err" ] || fail "$page: warnings: $(cat "$WORK/err")"
  name_line=$(grep -A1 '^NAME' <<<"$text" | tail -1)
  expect_contains "$page: NAME" "${page#"$T"-}" "$name_line"
  while IFS= read -r needle; do
    expect_contains "$page" "$needle" "$text"
  done <<EOF_TEXTS
Usage: kiln-ar [-B prefix] ar arguments ...
program: Cannot find plugin 'libkeel_plugin.so'
program: Cannot find binary '$T-ar'
Error running tool: message
tool terminated with signal number [description][, core dumped]
kiln-tool: error trying to exec 'tool': execvp: reason
-B prefix
-Bprefix
KILN_EXEC_PREFIX
PATH
P/$KILN_TOOL_DIR/
P/$KILN_PLUGIN_DIR/
libkeel_plugin.so
$T-kiln-ar
EXIT STATUS
255
make AR=kiln-ar NM=kiln-nm RANLIB=kiln-ranlib
-DCMAKE_AR="\$(command -v kiln-ar)"
-DCMAKE_RANLIB="\$(command -v kiln-ranlib)"
KILN_EXEC_PREFIX set without its closing / (/opt/tc/bin makes the program /opt/tc/binkiln-ar
KILN_DEBUG=1
CAVEATS
Failed to load plugin
kiln-nm -s libx.a
sed -i 's| --plugin [^ "]*||' libtool Makefile
KILN_WRAPPER_DEPTH
program: Run by 2 wrappers in a row (KILN_WRAPPER_DEPTH=2): a wrapper was found as the tool
this program itself, passed over
program: Kiln $KILN_VERSION for $T
EOF_TEXTS
  # The page's footer names Kiln's version.
  expect_contains "$page: footer" "Kiln $KILN_VERSION" "$(tail -1 <<<"$text")"
done
echo "PASS"
