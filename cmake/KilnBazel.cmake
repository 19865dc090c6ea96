# The installed tree as a Bazel repository: BUILD.bazel, WORKSPACE,
# MODULE.bazel and kiln.bzl (from bazel/) at the tree's root; see
# docs/bazel.md. They belong to a tree of its own (the release .tar.gz, an
# install under a prefix such as /opt/kiln): an install into a system
# prefix (/, /usr, /usr/local), as the Debian packages make, leaves them
# out, since they would land loose in /usr. cmake/KilnBazelInstall.cmake
# decides at install time, when the prefix is known (cmake --install
# --prefix, CPack's staging directory).
foreach(file BUILD.bazel MODULE.bazel)
  configure_file(${PROJECT_SOURCE_DIR}/bazel/${file}.in
    ${PROJECT_BINARY_DIR}/bazel/${file} @ONLY)
endforeach()
set(kiln_bazel_files
  ${PROJECT_BINARY_DIR}/bazel/BUILD.bazel
  ${PROJECT_BINARY_DIR}/bazel/MODULE.bazel
  ${PROJECT_SOURCE_DIR}/bazel/WORKSPACE
  ${PROJECT_SOURCE_DIR}/bazel/kiln.bzl)
kiln_install_script(KilnBazelInstall files COMPONENT bazel)
