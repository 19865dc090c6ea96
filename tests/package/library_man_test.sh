# The library's man pages (section 3, extension 3kiln): one page per
# installed header, each rendering without a warning and carrying the
# project's version; every function and variable that the installed headers
# declare is a name of its header's page (man NAME finds that page, whose
# NAME section lists it and whose SYNOPSIS declares it as the header does),
# and no page name is left over for something the headers no longer declare.
source "$(dirname "$0")/common.sh"
new_workdir
need_man
tree=$WORK/moved/kiln
moved_tree "$tree"
man3=$tree/share/man/man3
export LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING=
version=$(sed -n 's/^project(Kiln VERSION \([0-9.]*\).*/\1/p' "$KILN_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"

headers=$(cd "$tree/include/kiln" && ls)
pages=$(cd "$man3" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
expect_eq "pages in man3" \
  "$(for h in $headers; do echo "kiln_${h%.h}.3kiln.gz"; done | sort)" "$pages"

for page in $pages; do
  MANWIDTH=80 man --warnings -l "$man3/$page" >"$WORK/text" 2>"$WORK/err" \
    || fail "$page: man -l failed"
  [ ! -s "$WORK/err" ] || fail "$page: warnings: $(cat "$WORK/err")"
  # Every warning groff knows of, beyond those man asks for.
  zcat "$man3/$page" | groff -man -ww -z -Tutf8 2>"$WORK/err" || fail "$page: groff failed"
  [ ! -s "$WORK/err" ] || fail "$page: groff warnings: $(cat "$WORK/err")"
  expect_contains "$page: footer" "Kiln $version" "$(tail -1 "$WORK/text")"
done

# normalise: declarations, one per line, in one spacing.
normalise() {
  tr '\n' ' ' | tr ';' '\n' | sed -e 's/[[:space:]]\+/ /g' -e 's/( /(/g' \
    -e 's/ )/)/g' -e 's/^ //' -e 's/ $//'
}

# declarations <header>: "name<TAB>declaration" for each function and
# variable the header declares, as the compiler's preprocessor sees it
# (comments gone, attribute macros expanded and dropped, struct bodies
# dropped).
declarations() {
  "$KILN_CC" -E -x c "$1" | awk -v f="$1" '
      /^# [0-9]+ "/ { split($0, q, "\""); mine = (q[2] == f); next }
      mine' | tr '\n' ' ' |
    sed -e 's/__attribute__ *(([^()]*))//g' -e 's/{[^{}]*}//g' | normalise |
    awk '/^typedef / { next }
      /^extern / { d = $0
        if (match(d, /\(\*[A-Za-z_0-9]+\)/)) n = substr(d, RSTART + 2, RLENGTH - 3)
        else { n = d; sub(/.*[ *]/, "", n) }
        print n "\t" d; next }
      /\(/ { n = $0; sub(/\(.*/, "", n); sub(/.*[ *]/, "", n); print n "\t" $0 }'
}

declared=""
for h in $headers; do
  page=kiln_${h%.h}.3kiln.gz
  declarations "$tree/include/kiln/$h" >"$WORK/decls"
  [ -s "$WORK/decls" ] || fail "$h: no declarations found"
  text=$(MANWIDTH=1000 man -l "$man3/$page" 2>/dev/null)
  names=$(sed -n '/^NAME/{n;p;q}' <<<"$text" | sed 's/^ *//; s/ - .*//; s/, /\n/g')
  synopsis=$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<<"$text" | sed '1d;$d' |
    grep -v '#include' | normalise)
  while IFS=$'\t' read -r name decl; do
    declared+="$name.3kiln.gz"$'\n'
    grep -qx "$name" <<<"$names" || fail "$page: NAME lacks $name"
    grep -qxF "$decl" <<<"$synopsis" || fail "$page: SYNOPSIS lacks [$decl;]"
    # As a user finds it: by its name alone (man-db follows the link to
    # the page), without warnings.
    [ -L "$man3/$name.3kiln.gz" ] || fail "no link $name.3kiln.gz"
    expect_eq "$name.3kiln.gz points to" "$page" "$(readlink "$man3/$name.3kiln.gz")"
    found=$(man -M "$tree/share/man" -w "$name" 2>"$WORK/err") || fail "man -w $name failed"
    [ ! -s "$WORK/err" ] || fail "man -w $name: $(cat "$WORK/err")"
    expect_eq "man -w $name" "$man3/$page" "$found"
  done <"$WORK/decls"
done
# Each link is a declared name: none is left for a name that has gone.
expect_eq "links in man3" "$(sort <<<"${declared%$'\n'}")" \
  "$(cd "$man3" && find . -maxdepth 1 -type l -printf '%f\n' | sort)"
echo PASS
