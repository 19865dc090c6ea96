# Fixture of the package tests: install the build into a fresh tree once
# and build the stub plug-in beside it. Usage: setup_install.sh
source "$(dirname "$0")/common.sh"

rm -rf "$KILN_INSTALL_TREE"
mkdir -p "$KILN_INSTALL_TREE/stub"
cmake --install "$KILN_BUILD_DIR" --prefix "$KILN_INSTALL_TREE/prefix" >/dev/null
# The host's tools load the plug-in, so it is built with the plain compiler
# and no sanitizer runtime.
"$KILN_CC" -shared -fPIC -O2 -Wall -Wextra -Werror \
  -o "$KILN_INSTALL_TREE/stub/libkeel_plugin.so" \
  "$(dirname "$0")/stub_plugin.c"
