# The install-directory settings must end in '/': a configure with a value
# that does not stops with an error naming the setting and the value. One
# scratch build directory, configured first with good values (which must
# work, or the failures below would prove nothing), then again with one bad
# value at a time. Tests and benchmarks are off to keep it short.
source "$(dirname "$0")/common.sh"
new_workdir
cmake=${KILN_CMAKE:-cmake}
build=$WORK/build
good=(-DINSTALL_BINDIR=/opt/tc/bin/ -DINSTALL_LIBDIR=/opt/tc/lib/kiln/
      -DINSTALL_LIBEXECDIR=/opt/tc/libexec/kiln/)

configure() { # cmake -D arguments...
  "$cmake" -S "$KILN_SOURCE_DIR" -B "$build" -DKILN_BUILD_TESTS=OFF \
    -DKILN_BUILD_BENCH=OFF -DCMAKE_C_COMPILER="$KILN_CC" \
    -DCMAKE_CXX_COMPILER="$KILN_CXX" "$@" >"$WORK/log" 2>&1
}

configure "${good[@]}" || { cat "$WORK/log"; fail "configure with good values"; }

# setting value
while IFS='|' read -r var value; do
  status=0
  configure "${good[@]}" "-D$var=$value" || status=$?
  [ "$status" -ne 0 ] || fail "$var='$value': configure succeeded"
  text=$(tr -s ' \n' '  ' <"$WORK/log")
  expect_contains "$var='$value': message" \
    "$var is '$value': it must end in '/'" "$text"
done <<'EOF_CASES'
INSTALL_BINDIR|/usr/bin
INSTALL_LIBDIR|/usr/lib/kiln
INSTALL_LIBEXECDIR|/usr/libexec/kiln
INSTALL_LIBDIR|/usr/lib/kiln/.
INSTALL_LIBEXECDIR|
EOF_CASES
echo "PASS"
