# The installed tree as a Bazel repository: BUILD.bazel, WORKSPACE,
# MODULE.bazel and kiln.bzl (from bazel/) at the tree's root; see
# docs/bazel.md. They form a component of their own, which the release
# .tar.gz carries and no .deb does: a package's root is /usr.
foreach(file BUILD.bazel MODULE.bazel)
  configure_file(${PROJECT_SOURCE_DIR}/bazel/${file}.in
    ${PROJECT_BINARY_DIR}/bazel/${file} @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/bazel/BUILD.bazel
              ${PROJECT_BINARY_DIR}/bazel/MODULE.bazel
              ${PROJECT_SOURCE_DIR}/bazel/WORKSPACE
              ${PROJECT_SOURCE_DIR}/bazel/kiln.bzl
  DESTINATION . COMPONENT bazel)
